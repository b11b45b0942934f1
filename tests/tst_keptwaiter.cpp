// SPDX-License-Identifier: GPL-3.0-or-later
// A waiter the library still calls after its unsubscription failed. With the simulator's quirk on,
// a failing unsubscribe leaves the handler subscribed and the step's outcome reaches it after the
// operation object is gone: the waiter must have been kept rather than freed (AddressSanitizer and
// ThreadSanitizer report a freed one), and a line in ardley.device says so.

#include "SessionRig.h"
#include "SimWorld.h"
#include "device/CompensationTransfer.h"
#include "device/ImageTransfer.h"
#include "device/KeptHandlers.h"

#include <feld/Compensation.h>
#include <feld/Image.h>
#include <feld/Units.h>
#include <feld/sim/Simulator.h>

#include <QRegularExpression>
#include <QTest>

#include <chrono>
#include <functional>
#include <memory>

using namespace std::chrono_literals;

namespace {

const std::string kPort = "SIM0";
// The outcome comes this long after the step started, well after the wait has given up.
constexpr auto kLateOutcome = 400ms;
constexpr auto kStepTimeout = 50ms;

Feld::Sim::FaultRule late(const std::string& op)
{
    Feld::Sim::FaultRule fault;
    fault.op = op;
    fault.action = Feld::Sim::FaultAction::DELAY;
    fault.delay = kLateOutcome;
    return fault;
}

Feld::Sim::FaultRule every_unsubscribe_fails(const std::string& op)
{
    Feld::Sim::FaultRule fault = raise_fault(op, "unsubscribe refused", 1);
    fault.and_after = true;
    return fault;
}

// Runs one transfer whose step gives up before its outcome comes; returns what it raised.
using Transfer = std::function<QString(const std::shared_ptr<DeviceSession>&)>;

template <class Call> QString raised_by(Call&& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace

Q_DECLARE_METATYPE(Transfer)

class TestKeptWaiter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        reset_world({ fast_system(kPort) });
        Feld::Sim::SetLibraryQuirks({ .failed_unsubscribe_keeps_handler = true });
    }

    void cleanup()
    {
        Feld::Sim::SetLibraryQuirks({});
        Feld::Sim::ClearFaults();
    }

    void late_outcome_reaches_the_kept_waiter_data()
    {
        QTest::addColumn<Transfer>("transfer");
        QTest::addColumn<QString>("error");

        QTest::newRow("compensation table") << Transfer([](const std::shared_ptr<DeviceSession>& session) {
            Feld::Sim::AddFault(late("CompensationTableDownload.StartDownload"));
            Feld::Sim::AddFault(every_unsubscribe_fails("CompensationTableDownloadEventUnsubscribe"));
            const CompensationTransfer transfer(session, kStepTimeout, { 10ms, {}, {} });
            const Feld::CompensationTable table({ Feld::CompensationPoint(Feld::Percent(50.0), Feld::Degrees(0.0)) },
                Feld::MHz(40.0), Feld::MHz(160.0), Feld::RFChannel(1));
            return raised_by([&] { transfer.download_table(table, QStringLiteral("CH1 LUT")); });
        }) << QStringLiteral("Timed out waiting for download CH1 LUT result");
        QTest::newRow("image") << Transfer([](const std::shared_ptr<DeviceSession>& session) {
            Feld::Sim::AddFault(late("ImageDownload.StartDownload"));
            Feld::Sim::AddFault(every_unsubscribe_fails("ImageDownloadEventUnsubscribe"));
            const ImageTransfer transfer(session->feld(), kStepTimeout, { 10ms, {}, {} });
            Feld::Image image("ramp", 2);
            Feld::ImagePoint point(2);
            point.SetFAP(Feld::RFChannel(1), Feld::MHz(80.0), Feld::Percent(50.0), Feld::Degrees(0.0));
            image.push_back(point);
            return raised_by([&] { transfer.download_and_verify(image); });
        }) << QStringLiteral("[DL] Timeout downloading 'ramp' (0s)");
    }

    void late_outcome_reaches_the_kept_waiter()
    {
        QFETCH(Transfer, transfer);
        QFETCH(QString, error);
        const std::shared_ptr<DeviceSession> session = connected_session();
        const std::size_t kept_before = KeptHandlers::count();
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("could not be unsubscribed.*\\(%1 kept\\)").arg(kept_before + 1)));

        QCOMPARE(transfer(session), error);
        QCOMPARE(KeptHandlers::count(), kept_before + 1);

        // The operation object is gone; its outcome still comes, to the kept waiter.
        QTRY_COMPARE_WITH_TIMEOUT(Feld::Sim::Device(kPort).OperationsInFlight(), 0, 10000);
        QTest::qWait(int(std::chrono::milliseconds(kLateOutcome).count()));
    }
};

QTEST_GUILESS_MAIN(TestKeptWaiter)
#include "tst_keptwaiter.moc"
