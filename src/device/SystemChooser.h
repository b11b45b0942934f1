// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace Feld {
class FeldSystem;
}

/// The device side of choosing a system: the systems a scan found, the connect attempts made on
/// them, and the clean-up of the attempts the operator did not keep. GUI thread; the scan and the
/// connect block for the device.
class SystemChooser {
public:
    SystemChooser() = default;
    ~SystemChooser();
    SystemChooser(const SystemChooser&) = delete;
    SystemChooser& operator=(const SystemChooser&) = delete;

    /// Replaces the list with what a new scan finds (see scan_systems). Raises the library's error,
    /// leaving the list empty.
    void rescan();

    std::size_t size() const { return _systems.size(); }
    /// The system at `index`, or null past the end.
    std::shared_ptr<Feld::FeldSystem> system(std::size_t index) const;
    /// The list entry of the system at `index` (see DeviceSession::entry_label).
    QString label(std::size_t index) const;

    /// Connects the system at `index` (see DeviceSession::connect_system) and remembers the
    /// attempt. Returns the failure's text, or nothing when the system is ready. Never raises.
    std::optional<QString> connect(std::size_t index);

    /// Disconnects every system an attempt left connected or open, except the one on the port of
    /// `kept` (none when it is null). Matched by port, not by handle: a library may hand out new
    /// handles for the same system on every scan. Never raises.
    void release_attempts(const std::shared_ptr<Feld::FeldSystem>& kept) noexcept;

private:
    std::vector<std::shared_ptr<Feld::FeldSystem>> _systems;
    std::vector<std::shared_ptr<Feld::FeldSystem>> _attempted;
};
