// SPDX-License-Identifier: GPL-3.0-or-later
// The amplifier switch without widgets: what it sends, what it logs and what it holds as confirmed
// for each way the amplifier and RF channel calls may end, as the simulator's journal shows.

#include "SessionRig.h"
#include "SimWorld.h"
#include "device/AmplifierSwitch.h"
#include "device/DeviceSession.h"

#include <feld/sim/Simulator.h>

#include <QTest>

#include <optional>

namespace {

const std::string kPort = "SIM0";

// -1 for "nothing known", else false or true.
int known(std::optional<bool> value) { return value ? int(*value) : -1; }

} // namespace

class TestAmplifierSwitch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before every data row. Connecting and making the controls leave calls of their own in
    // the journal, hence the second clearing once the session is ready.
    void init()
    {
        reset_world({ fast_system(kPort) });
        _session = connected_session();
        Feld::Sim::ClearJournal();
    }

    // A row's fault rules are still in force here; the next init() drops them through
    // reset_world().
    void cleanup()
    {
        _session->disconnect();
        _session.reset();
    }

    // The expectations follow one pattern: `taken` reports the amplifier call alone, a failed call
    // makes its own state unknown (-1), and `confirmed` keeps the last amplifier state that was
    // accepted.
    void switches_data()
    {
        QTest::addColumn<bool>("was_on");
        QTest::addColumn<bool>("state");
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QStringList>("logged");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<int>("amplifier");
        QTest::addColumn<int>("rf");
        QTest::addColumn<bool>("confirmed");

        const QString on = QStringLiteral("EnableAmplifier(true)");
        const QString off = QStringLiteral("EnableAmplifier(false)");
        const QString rf_on = QStringLiteral("EnableRFChannels(true, true)");
        const QString rf_off = QStringLiteral("EnableRFChannels(false, false)");
        const QString amp_failed = QStringLiteral("[AMP] Failed: interlock");
        const QString rf_failed = QStringLiteral("[AMP] EnableRFChannels not applied: interlock");

        QTest::newRow("on") << false << true << QString() << QStringList { on, rf_on } << QStringList {} << true << 1
                            << 1 << true;
        QTest::newRow("off") << true << false << QString() << QStringList { off, rf_off } << QStringList {} << true << 0
                             << 0 << false;
        // The failed amplifier call ends the switch, so no RF call is sent and `rf` stays 0 from
        // the earlier switch-off.
        QTest::newRow("on, amplifier fails: RF stays off")
            << false << true << QStringLiteral("EnableAmplifier") << QStringList { on } << QStringList { amp_failed }
            << false << -1 << 0 << false;
        // Switching off goes on to the RF channels even after the amplifier call fails.
        // `confirmed` stays true because the off state was never accepted.
        QTest::newRow("off, amplifier fails: RF off all the same")
            << true << false << QStringLiteral("EnableAmplifier") << QStringList { off, rf_off }
            << QStringList { amp_failed } << false << -1 << 0 << true;
        // An RF failure is logged and leaves `rf` unknown, yet the switch still counts as taken.
        QTest::newRow("on, RF channels fail")
            << false << true << QStringLiteral("EnableRFChannels") << QStringList { on, rf_on }
            << QStringList { rf_failed } << true << 1 << -1 << true;
        // "Enable" is no operation name but a marker that switches() turns into two fault rules.
        // Only the amplifier failure is expected in the log.
        QTest::newRow("off, both fail") << true << false << QStringLiteral("Enable") << QStringList { off, rf_off }
                                        << QStringList { amp_failed } << false << -1 << -1 << true;
    }

    void switches()
    {
        QFETCH(bool, was_on);
        QFETCH(bool, state);
        QFETCH(QString, failing);
        QFETCH(QStringList, sent);
        QFETCH(QStringList, logged);
        QFETCH(bool, taken);
        QFETCH(int, amplifier);
        QFETCH(int, rf);
        QFETCH(bool, confirmed);

        AmplifierSwitch amp;
        QStringList lines;
        const auto log = [&lines](const Report& line) { lines << line.text; };
        // Brings the switch to its starting state before any fault exists. `lines` is not cleared
        // afterwards, so this first call must log nothing.
        QVERIFY(amp.set(*_session, was_on, log));
        Feld::Sim::ClearJournal();
        // Both rules are added by full operation name, one for each call that the switch makes.
        if (failing == QStringLiteral("Enable")) {
            Feld::Sim::AddFault(raise_fault("EnableAmplifier", "interlock"));
            Feld::Sim::AddFault(raise_fault("EnableRFChannels", "interlock"));
        } else if (!failing.isEmpty()) {
            Feld::Sim::AddFault(raise_fault(failing.toStdString(), "interlock"));
        }

        QCOMPARE(amp.set(*_session, state, log), taken);

        QCOMPARE(journal_calls(kPort), sent);
        QCOMPARE(lines, logged);
        QCOMPARE(known(amp.amplifier()), amplifier);
        QCOMPARE(known(amp.rf_channels()), rf);
        QCOMPARE(amp.confirmed(), confirmed);
    }

    // Before the first set() both states are empty rather than false, so "unknown" can be told
    // from "off"; `confirmed` has no such third value and starts false.
    void nothing_known_at_first()
    {
        const AmplifierSwitch amp;
        QVERIFY(!amp.amplifier());
        QVERIFY(!amp.rf_channels());
        QVERIFY(!amp.confirmed());
    }

private:
    std::shared_ptr<DeviceSession> _session;
};

// No widgets are involved, so a QCoreApplication is enough and no display is needed.
QTEST_GUILESS_MAIN(TestAmplifierSwitch)
#include "tst_amplifierswitch.moc"
