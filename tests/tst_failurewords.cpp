// SPDX-License-Identifier: GPL-3.0-or-later
// What a failure means beside its line: plain words for each way the start-up download can fail,
// the library's own text for every other failure; and the display bound that keeps a device's text
// of any length readable.

#include "device/DeviceHandles.h"
#include "device/FailureWords.h"

#include <feld/Error.h>
#include <feld/Events.h>

#include <QLocale>
#include <QString>
#include <QTest>

#include <optional>

// Checks the plain words and the typed fields that go with a failure, and the cut that bounds text
// for display. Table-driven tests build Failure values from queued events, time-outs and
// exceptions, then compare words and kind row by row; a separate test reads the remaining fields
// directly. The last two tests run over-long text through the bound, first alone and then inside a
// complete failure report. No device or waiter takes part: events are built by hand, so each test
// stands alone.
Q_DECLARE_METATYPE(FailureKind)

class TestFailureWords : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // What each failure a procedure raises means in plain words, and which kind it is, from the
    // typed values the procedure had: nothing is parsed from a line.
    void words_data()
    {
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<QString>("words");
        QTest::addColumn<FailureKind>("kind");

        using Events = Feld::DownloadEvents::Code;
        // The order of the values in args matters, because the words are built from their
        // positions: needed before free for a full memory, byte count before reason for an abort.
        const auto download = [](int code, std::vector<EventArg> args) {
            return FailureWords::download_failed(QStringLiteral("ramp"), QueuedEvent { code, std::move(args) });
        };
        const auto verify = [](std::vector<EventArg> args, const QString& name = QStringLiteral("ramp")) {
            return FailureWords::verify_failed(name, QueuedEvent { Events::VERIFY_FAIL, std::move(args) });
        };
        // Takes the characters without the terminating zero, so the block holds just the text.
        const auto bytes
            = [](const char* text) { return Feld::ByteVector(text, text + std::char_traits<char>::length(text)); };
        // Keeps the values in the order of the columns above; QTest checks their types only at run
        // time.
        const auto row = [](const char* name, const Failure& failure, const QString& words, FailureKind kind) {
            QTest::newRow(name) << failure << words << kind;
        };
        row("memory full", download(Events::DOWNLOAD_FAIL_MEMORY_FULL, { 72000, 24000 }),
            "Image memory full: 'ramp' needs 72,000 bytes, 24,000 bytes are free.", FailureKind::MemoryFull);
        row("transfer aborted", download(Events::DOWNLOAD_FAIL_TRANSFER_ABORT, { 4096, bytes("cable unplugged") }),
            "Transfer of 'ramp' aborted after 4,096 bytes: cable unplugged", FailureKind::TransferAborted);
        // The quote in the reason comes out with one backslash before it, while the brackets stay
        // as they are. A count of 0 is still printed.
        row("transfer aborted, reason with a quote and a bracket",
            download(Events::DOWNLOAD_FAIL_TRANSFER_ABORT, { 0, bytes("it's (gone)") }),
            "Transfer of 'ramp' aborted after 0 bytes: it\\'s (gone)", FailureKind::TransferAborted);
        // One event code covers several failures here, and its single value picks both words and
        // kind: 1 and 3 count as an aborted transfer, 2 as a refusal.
        row("link lost", download(Events::DOWNLOAD_ERROR, { 1 }),
            "Image 'ramp' not downloaded: the link to the system was lost.", FailureKind::TransferAborted);
        row("refused", download(Events::DOWNLOAD_ERROR, { 2 }),
            "Image 'ramp' not downloaded: the device refused the image.", FailureKind::DeviceRefused);
        row("cancelled", download(Events::DOWNLOAD_ERROR, { 3 }),
            "Image 'ramp' not downloaded: the transfer was cancelled.", FailureKind::TransferAborted);
        // A value without words of its own still shows its number, so nothing is lost.
        row("unknown download error", download(Events::DOWNLOAD_ERROR, { 9 }),
            "Image 'ramp' not downloaded: the device reported error 9.", FailureKind::DeviceRefused);
        // The empty brackets are the event's empty value list.
        row("unknown event", download(99, {}), "Image 'ramp' not downloaded: the device sent event 99 ().",
            FailureKind::DeviceRefused);
        row("read-back differs", verify({ 128, 3 }), "Read-back of 'ramp' differs at byte 128 (3 bytes differ).",
            FailureKind::VerifyFailed);
        // With -1 for both values there is no offset to name, so the words change while the kind
        // stays VerifyFailed.
        row("read-back unreadable", verify({ -1, -1 }), "Read-back of 'ramp' could not be read.",
            FailureKind::VerifyFailed);
        // Unlike a device's reason, the name is put in without a backslash.
        row("name with a quote", verify({ 7, 1 }, QStringLiteral("it's")),
            "Read-back of 'it's' differs at byte 7 (1 bytes differ).", FailureKind::VerifyFailed);
        row("download time-out", FailureWords::timed_out("ramp", "download", 30),
            "Time-out: no download result for 'ramp' within 30 s.", FailureKind::TimeOut);
        row("verify time-out", FailureWords::timed_out("ramp", "verify", 30),
            "Time-out: no verify result for 'ramp' within 30 s.", FailureKind::TimeOut);
        row("interrupted", FailureWords::interrupted("ramp"), "Download of 'ramp' was interrupted before it ended.",
            FailureKind::TransferAborted);
        row("trial mode", failure_of(NoDeviceError()), "No device connected (trial mode).", FailureKind::NoDevice);
        // An exception from the library keeps its text unchanged.
        row("library text", failure_of(Feld::Error("Amplifier interlock open")), "Amplifier interlock open",
            FailureKind::DeviceRefused);
    }

    void words()
    {
        QFETCH(Failure, failure);
        QFETCH(QString, words);
        QFETCH(FailureKind, kind);
        QCOMPARE(failure.words, words);
        QCOMPARE(failure.kind, kind);
    }

    // The fields a client branches on travel with the words.
    void fields()
    {
        const Failure full = FailureWords::download_failed(
            "ramp", QueuedEvent { Feld::DownloadEvents::DOWNLOAD_FAIL_MEMORY_FULL, { 72000, 24000 } });
        QCOMPARE(full.subject, QStringLiteral("ramp"));
        QCOMPARE(full.phase, QStringLiteral("download"));
        // Comparing with a filled optional also fails when the field was never set.
        QCOMPARE(full.bytes_needed, std::optional<qint64>(72000));
        QCOMPARE(full.bytes_free, std::optional<qint64>(24000));
        const Failure differs
            = FailureWords::verify_failed("ramp", QueuedEvent { Feld::DownloadEvents::VERIFY_FAIL, { 128, 3 } });
        QCOMPARE(differs.offset, std::optional<qint64>(128));
        QCOMPARE(differs.phase, QStringLiteral("verify"));
        QCOMPARE(FailureWords::timed_out("ramp", "verify", 30).seconds, std::optional<int>(30));
        QVERIFY(!plain_report(QStringLiteral("[AMP] Toggle -> True")).is_failure());
    }

    void bounded_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");

        // The bound is 300 characters, as the counts expected below show; text of just that length
        // passes uncut.
        const QString at_bound(FailureWords::kDisplayBound, QLatin1Char('a'));
        QTest::newRow("short") << "link down"
                               << "link down";
        QTest::newRow("at the bound") << at_bound << at_bound;
        // The count is the full length before the cut, 300 + 1, and the suffix comes on top of the
        // 300 characters kept.
        QTest::newRow("one over") << at_bound + "b" << at_bound + "... (301 characters)";
        QTest::newRow("a million") << QString(1'000'000,
            QLatin1Char('x')) << QString(FailureWords::kDisplayBound, QLatin1Char('x')) + "... (1,000,000 characters)";
        // A character outside the basic plane is two UTF-16 units; the cut never splits it.
        const QString pair = QString::fromUtf8("\xF0\x9F\x93\xA1");
        // 299 + 2 + 4 gives 305 units. A cut at 300 would fall inside the pair, so only 299 are
        // kept.
        QTest::newRow("pair across the bound") << QString(FailureWords::kDisplayBound - 1, QLatin1Char('a')) + pair
                + "tail" << QString(FailureWords::kDisplayBound - 1, QLatin1Char('a')) + "... (305 characters)";
    }

    void bounded()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(FailureWords::bounded(text), shown);
    }

    // A 1 MB reason is cut in the words too.
    void long_reason_is_bounded()
    {
        const QString reason(1'000'000, QLatin1Char('r'));
        const QString line
            = QStringLiteral("[Startup] FAIL - [DL] Download failed 'ramp' (event=4, args=(5, b'%1'))").arg(reason);
        const Report report = failure_report(line,
            FailureWords::download_failed("ramp",
                QueuedEvent { Feld::DownloadEvents::DOWNLOAD_FAIL_TRANSFER_ABORT,
                    { 5, Feld::ByteVector(1'000'000, std::uint8_t('r')) } }));
        // Ends the test here if no failure is attached, before the dereference below.
        QVERIFY(report.failure);
        const QString& words = report.failure->words;
        // Cut as the log line is, and saying the same length.
        const QString start = QStringLiteral("Transfer of 'ramp' aborted after 5 bytes: ");
        // The start takes 42 characters, so 258 of the reason remain. The count is that of the log
        // line, 1,000,069, not the 1,000,042 of the uncut words.
        QCOMPARE(words,
            (start + reason).left(FailureWords::kDisplayBound)
                + QStringLiteral("... (%1 characters)").arg(QLocale(QLocale::English).toString(line.size())));
        // The English locale fixes the comma as group separator, whatever the machine's own
        // settings.
        QVERIFY(FailureWords::bounded(line).endsWith(QLocale(QLocale::English).toString(line.size()) + " characters)"));
    }
};

QTEST_MAIN(TestFailureWords)
#include "tst_failurewords.moc"
