// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/StatusTexts.h"

#include "device/SelectorTexts.h"

namespace {

// An absent value is a third answer, never shown as off.
QString on_off(std::optional<bool> state)
{
    if (!state)
        return QStringLiteral("state unknown");
    return *state ? QStringLiteral("on") : QStringLiteral("off");
}

QString clock_words(const QString& source, double user_clock_khz, int ext_divide)
{
    if (source == SelectorText::kUserDefinedClock)
        return QStringLiteral("user clock %1 kHz").arg(user_clock_khz, 0, 'f', 3);
    if (source == SelectorText::kExternalClock)
        return QStringLiteral("external clock / %1").arg(ext_divide);
    // Any source text that matches neither constant ends here, and the frequency and divider are
    // then ignored.
    return QStringLiteral("image file clock");
}

} // namespace

namespace StatusText {

QString system(bool trial, const QString& port, const QString& model)
{
    // Both values go in with one arg() call, so a "%2" inside the port text is not taken for a
    // place marker.
    return trial ? kTrial : QStringLiteral("%1  |  %2").arg(port, model);
}

QString images_waiting() { return QStringLiteral("Images: waiting to download"); }

QString images_downloading(int index, int total)
{
    return QStringLiteral("Downloading images %1 of %2").arg(index).arg(total);
}

QString images_ready() { return QStringLiteral("Images ready"); }

QString images_failed() { return QStringLiteral("Start-up download failed, see log"); }

QString playing(const QString& image, const QString& clock_source, double user_clock_khz, int ext_divide,
    const QString& trigger_mode)
{
    // Any text other than the external gate's reads as continuous.
    const QString trigger = trigger_mode == SelectorText::kExternalGate
        ? QStringLiteral("armed on the external trigger")
        : QStringLiteral("continuous trigger");
    // One arg() call fills all three places: an image named "scan %2" keeps its name intact.
    return QStringLiteral("Playing '%1', %2, %3")
        .arg(image, clock_words(clock_source, user_clock_khz, ext_divide), trigger);
}

QString stopping(const QString& image) { return QStringLiteral("Stopping '%1'").arg(image); }

QString stopping_on_device_time(const QString& image)
{
    return QStringLiteral("Stopping '%1' at the end of its pass on the external clock or gate; Stop with Immediate "
                          "ends it now")
        .arg(image);
}

QString playback_unknown(const QString& image)
{
    return QStringLiteral("Stop of '%1' failed: it may still be playing, press Stop again").arg(image);
}

QString compensation_step(const QString& action, std::chrono::milliseconds elapsed, std::chrono::milliseconds limit)
{
    using std::chrono::duration_cast;
    using std::chrono::seconds;
    // The cast to seconds cuts the fraction: 1999 ms of 5000 ms reads "1 s of 5 s".
    return QStringLiteral("Compensation: %1: %2 s of %3 s")
        .arg(action)
        .arg(duration_cast<seconds>(elapsed).count())
        .arg(duration_cast<seconds>(limit).count());
}

QString compensation_store(const QString& name) { return QStringLiteral("Compensation: storing '%1'").arg(name); }

QString compensation(const std::optional<CompensationState>& step)
{
    if (!step)
        return {};
    // A store shows no times, so elapsed and limit count only for the other steps.
    return step->store ? compensation_store(step->action) : compensation_step(step->action, step->elapsed, step->limit);
}

QString amplifier(std::optional<bool> amplifier_on, std::optional<bool> rf_on)
{
    QString text = QStringLiteral("Amplifier %1").arg(on_off(amplifier_on));
    // An empty optional differs from any value: on and on gives "Amplifier on", on and unknown
    // gives "Amplifier on, RF state unknown". The first test is for both unknown, which compare
    // equal but must still name RF.
    if (!amplifier_on || rf_on != amplifier_on)
        text += QStringLiteral(", RF %1").arg(on_off(rf_on));
    return text;
}

} // namespace StatusText
