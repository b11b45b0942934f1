// SPDX-License-Identifier: GPL-3.0-or-later
// One image's download and verification without a worker or a window: the texts of each way it
// ends, one set of subscriptions around both phases, and a wait abandoned as at shut-down.

#include "SessionRig.h"
#include "SimWorld.h"
#include "device/ImageTransfer.h"

#include <feld/Events.h>
#include <feld/Image.h>
#include <feld/System.h>
#include <feld/Units.h>
#include <feld/sim/Simulator.h>

#include <QTest>

#include <chrono>
#include <functional>
#include <memory>

using namespace std::chrono_literals;

namespace {

using Feld::Sim::EventSpec;
using Feld::Sim::FaultAction;
using Feld::Sim::FaultRule;
namespace Events = Feld::DownloadEvents;

// One name for the simulated system, its journal and its device lookup, which must all agree.
const std::string kPort = "SIM0";
// The order matters: the journal is compared line by line, so subscribing and unsubscribing must
// both follow this sequence.
const QStringList kEventNames { "DOWNLOAD_FINISHED", "DOWNLOAD_ERROR", "DOWNLOAD_FAIL_MEMORY_FULL",
    "DOWNLOAD_FAIL_TRANSFER_ABORT", "VERIFY_SUCCESS", "VERIFY_FAIL" };
// Lies outside the count of empty slices, which starts at 0; an abandon_after of 0 would give up
// at once.
constexpr int kNever = -1;

// Gives one journal line for each event, such as
// ImageDownload("ramp").ImageDownloadEventSubscribe(DOWNLOAD_FINISHED). The image name is fixed
// here and must match the one in ramp().
QStringList subscriptions(const QString& call)
{
    QStringList calls;
    for (const QString& name : kEventNames)
        calls << QStringLiteral("ImageDownload(\"ramp\").%1(%2)").arg(call, name);
    return calls;
}

// The journal expected of one transfer: 15 lines with verification, 14 without. The flag means
// that StartVerify was called, not that it succeeded. The unsubscriptions come last in either
// case, so a failed transfer must give them up too.
QStringList transfer_calls(bool verifies)
{
    QStringList calls { "ImageDownload(\"ramp\")" };
    calls << subscriptions(QStringLiteral("ImageDownloadEventSubscribe"));
    calls << "ImageDownload(\"ramp\").StartDownload()";
    if (verifies)
        calls << "ImageDownload(\"ramp\").StartVerify()";
    return calls + subscriptions(QStringLiteral("ImageDownloadEventUnsubscribe"));
}

FaultRule rule(const std::string& op, FaultAction action)
{
    FaultRule fault;
    fault.op = op;
    fault.action = action;
    return fault;
}

// The form decides which arguments the event carries, so i1 and i2 matter only for forms that
// include them.
FaultRule send(const std::string& op, int code, EventSpec::Form form, int i1 = 0, int i2 = 0)
{
    FaultRule fault = rule(op, FaultAction::SEND_EVENT);
    fault.event.code = code;
    fault.event.form = form;
    fault.event.i1 = i1;
    fault.event.i2 = i2;
    return fault;
}

Feld::Image ramp()
{
    Feld::Image image("ramp", 2);
    Feld::ImagePoint point(2);
    point.SetFAP(Feld::RFChannel(1), Feld::MHz(80.0), Feld::Percent(50.0), Feld::Degrees(0.0));
    image.push_back(point);
    return image;
}

using Setup = std::function<void()>;

} // namespace

// Lets a test data column hold a std::function.
Q_DECLARE_METATYPE(Setup)

class TestImageTransfer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { reset_world({ fast_system(kPort) }); }
    void cleanup() { Feld::Sim::ClearFaults(); }

    void ends_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<bool>("trial");
        QTest::addColumn<int>("abandon_after"); // empty slices; kNever
        QTest::addColumn<QString>("error"); // empty: downloaded and verified
        QTest::addColumn<QStringList>("calls");

        // Typed as Setup because a column takes only its exact type, and a bare lambda has a type
        // of its own.
        const Setup none = [] {};
        QTest::newRow("downloaded and verified") << none << false << kNever << QString() << transfer_calls(true);
        // The one INT argument appears in the text as (3,), and the missing StartVerify shows that
        // a failed download ends the transfer.
        QTest::newRow("download error") << Setup([] {
            Feld::Sim::AddFault(send("ImageDownload.StartDownload", Events::DOWNLOAD_ERROR, EventSpec::Form::INT, 3));
        }) << false << kNever << QStringLiteral("[DL] Download failed 'ramp' (event=2, args=(3,))")
                                        << transfer_calls(false);
        QTest::newRow("verification fails") << Setup([] {
            Feld::Sim::AddFault(
                send("ImageDownload.StartVerify", Events::VERIFY_FAIL, EventSpec::Form::INT_INT, 128, 3));
        }) << false << kNever << QStringLiteral("[DL] Verify failed 'ramp' (args=(128, 3))")
                                            << transfer_calls(true);
        // A verification event does not settle the download phase, so the wait runs on to its
        // time-out.
        QTest::newRow("verification's event while downloading is passed over") << Setup([] {
            Feld::Sim::AddFault(send("ImageDownload.StartDownload", Events::VERIFY_SUCCESS, EventSpec::Form::NONE));
        }) << false << kNever << QStringLiteral("[DL] Timeout downloading 'ramp' (1s)")
                                                                               << transfer_calls(false);
        QTest::newRow("no verification outcome")
            << Setup([] { Feld::Sim::AddFault(rule("ImageDownload.StartVerify", FaultAction::NO_EVENT)); }) << false
            << kNever << QStringLiteral("[DL] Timeout verifying 'ramp' (1s)") << transfer_calls(true);
        // With no event every slice is empty, so the wait is given up after two slices of 50 ms,
        // about 100 ms and well before the 1 s time-out.
        QTest::newRow("abandoned while downloading")
            << Setup([] { Feld::Sim::AddFault(rule("ImageDownload.StartDownload", FaultAction::NO_EVENT)); }) << false
            << 2 << QStringLiteral("[DL] Download of 'ramp' interrupted.") << transfer_calls(false);
        QTest::newRow("trial mode") << none << true << kNever << QStringLiteral("No device connected (trial mode).")
                                    << QStringList();
        // The name is read before the download object is made, so the journal stays empty.
        QTest::newRow("name unreadable") << Setup([] { Feld::Sim::AddFault(raise_fault("Image.Name", "name lost")); })
                                         << false << kNever << QStringLiteral("name lost") << QStringList();
    }

    void ends()
    {
        QFETCH(Setup, setup);
        QFETCH(bool, trial);
        QFETCH(int, abandon_after);
        QFETCH(QString, error);
        QFETCH(QStringList, calls);
        const std::shared_ptr<DeviceSession> session = trial ? trial_session() : connected_session();
        const Feld::Image image = ramp();
        // Applied once the session and image exist, so faults meet only the transfer; the journal
        // is then cleared to drop the calls made by connecting.
        setup();
        Feld::Sim::ClearJournal();

        int empty_slices = 0;
        // The wait goes in slices of 50 ms: the first function counts each empty one, the second
        // tells whether to give up.
        const StepWait wait { 50ms, [&empty_slices] { ++empty_slices; },
            [&empty_slices, abandon_after] { return abandon_after != kNever && empty_slices >= abandon_after; } };
        // The 1 s limit is the "(1s)" in the time-out texts.
        const ImageTransfer transfer(session->feld(), 1s, wait);
        QString raised;
        try {
            transfer.download_and_verify(image);
        } catch (const std::exception& e) {
            raised = QString::fromUtf8(e.what());
        }

        QCOMPARE(raised, error);
        QCOMPARE(journal_calls(kPort), calls);
        // The image is in the device's table exactly when StartVerify was called, so a failed
        // verification leaves it there and a failed download does not.
        const bool in_table = !Feld::Sim::Device(kPort).ImageTable().empty();
        QCOMPARE(in_table, calls.contains("ImageDownload(\"ramp\").StartVerify()"));
    }
};

QTEST_GUILESS_MAIN(TestImageTransfer)
#include "tst_imagetransfer.moc"
