// SPDX-License-Identifier: GPL-3.0-or-later
// What the window says beside a failure line: plain words for each way the start-up download can
// fail, the library's own text for every other failure line, nothing for lines that report none;
// and the display bound that keeps a device's text of any length readable.

#include "device/FailureWords.h"

#include <QLocale>
#include <QString>
#include <QTest>

#include <optional>

Q_DECLARE_METATYPE(std::optional<QString>)

class TestFailureWords : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void for_line_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<std::optional<QString>>("words");

        const auto row = [](const char* name, const QString& line, std::optional<QString> words) {
            QTest::newRow(name) << line << words;
        };
        const QString fail = QStringLiteral("[Startup] FAIL - ");
        row("memory full", fail + "[DL] Download failed 'ramp' (event=3, args=(72000, 24000))",
            "Image memory full: 'ramp' needs 72,000 bytes, 24,000 bytes are free.");
        row("transfer aborted", fail + "[DL] Download failed 'ramp' (event=4, args=(4096, b'cable unplugged'))",
            "Transfer of 'ramp' aborted after 4,096 bytes: cable unplugged");
        row("transfer aborted, reason with a quote and a bracket",
            fail + "[DL] Download failed 'ramp' (event=4, args=(0, b'it\\'s (gone)'))",
            "Transfer of 'ramp' aborted after 0 bytes: it\\'s (gone)");
        row("link lost", fail + "[DL] Download failed 'ramp' (event=2, args=(1,))",
            "Image 'ramp' not downloaded: the link to the system was lost.");
        row("refused", fail + "[DL] Download failed 'ramp' (event=2, args=(2,))",
            "Image 'ramp' not downloaded: the device refused the image.");
        row("cancelled", fail + "[DL] Download failed 'ramp' (event=2, args=(3,))",
            "Image 'ramp' not downloaded: the transfer was cancelled.");
        row("unknown download error", fail + "[DL] Download failed 'ramp' (event=2, args=(9,))",
            "Image 'ramp' not downloaded: the device reported error 9.");
        row("unknown event", fail + "[DL] Download failed 'ramp' (event=99, args=())",
            "Image 'ramp' not downloaded: the device sent event 99 ().");
        row("read-back differs", fail + "[DL] Verify failed 'ramp' (args=(128, 3))",
            "Read-back of 'ramp' differs at byte 128 (3 bytes differ).");
        row("read-back unreadable", fail + "[DL] Verify failed 'ramp' (args=(-1, -1))",
            "Read-back of 'ramp' could not be read.");
        row("name with a quote", fail + "[DL] Verify failed 'it's' (args=(7, 1))",
            "Read-back of 'it's' differs at byte 7 (1 bytes differ).");
        row("download time-out", fail + "[DL] Timeout downloading 'ramp' (30s)",
            "Time-out: no download result for 'ramp' within 30 s.");
        row("verify time-out", fail + "[DL] Timeout verifying 'ramp' (30s)",
            "Time-out: no verify result for 'ramp' within 30 s.");
        row("interrupted", fail + "[DL] Download of 'ramp' interrupted.",
            "Download of 'ramp' was interrupted before it ended.");
        row("library text at start-up", fail + "No device connected (trial mode).",
            "No device connected (trial mode).");
        row("amplifier", "[AMP] Failed: Amplifier interlock open", "Amplifier interlock open");
        row("RF channels", "[AMP] EnableRFChannels not applied: RF switch stuck", "RF switch stuck");
        row("DDS", "[DDS] Failed: DDS not ready", "DDS not ready");
        row("CH2", "[CH2] Failed: Amplitude DAC did not answer", "Amplitude DAC did not answer");
        row("playback", "[UI] Playback finished: FAIL - Play() refused", "Play() refused");
        row("stop style", "[UI] Failed to update stop style: busy", "busy");
        row("stop request", "[Stop] Stop request failed: link down", "link down");
        row("reset nudge", "[Cfg] Reset nudge failed (non-fatal): no table", "no table");
        row("download OK", "[Startup] OK - All images downloaded+verified.", std::nullopt);
        row("playback OK", "[UI] Playback finished: OK - Stopped.", std::nullopt);
        row("toggle", "[AMP] Toggle -> True", std::nullopt);
        row("image line", "[DL] 1/2 Download+Verify: Failed: x", std::nullopt);
    }

    void for_line()
    {
        QFETCH(QString, line);
        QFETCH(std::optional<QString>, words);
        QCOMPARE(FailureWords::for_line(line), words);
    }

    void bounded_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");

        const QString at_bound(FailureWords::kDisplayBound, QLatin1Char('a'));
        QTest::newRow("short") << "link down"
                               << "link down";
        QTest::newRow("at the bound") << at_bound << at_bound;
        QTest::newRow("one over") << at_bound + "b" << at_bound + "... (301 characters)";
        QTest::newRow("a million") << QString(1'000'000,
            QLatin1Char('x')) << QString(FailureWords::kDisplayBound, QLatin1Char('x')) + "... (1,000,000 characters)";
        // A character outside the basic plane is two UTF-16 units; the cut never splits it.
        const QString pair = QString::fromUtf8("\xF0\x9F\x93\xA1");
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
        const std::optional<QString> words = FailureWords::for_line(line);
        QVERIFY(words);
        // Cut as the log line is, and saying the same length.
        const QString start = QStringLiteral("Transfer of 'ramp' aborted after 5 bytes: ");
        QCOMPARE(*words,
            (start + reason).left(FailureWords::kDisplayBound)
                + QStringLiteral("... (%1 characters)").arg(QLocale(QLocale::English).toString(line.size())));
        QVERIFY(FailureWords::bounded(line).endsWith(QLocale(QLocale::English).toString(line.size()) + " characters)"));
    }
};

QTEST_MAIN(TestFailureWords)
#include "tst_failurewords.moc"
