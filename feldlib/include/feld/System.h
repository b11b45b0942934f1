// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "feld/FWVersion.h"

#include <memory>
#include <string>
#include <vector>

/// Discovery of systems and the system handle.
///
/// All calls may be made from any thread. A call that needs the device while the
/// system is not connected raises Feld::Error. Calls that talk to the device block the
/// calling thread for the link's time; Disconnect() from another thread ends them
/// promptly with an error.

namespace Feld {

namespace detail {
    class SimulatedDevice;
}

/// The controller of a system. Cheap to copy; it refers to its system's device.
class FeldController {
public:
    /// Known from discovery; needs no connection.
    std::string Model() const;
    /// Known from discovery; needs no connection.
    std::string Description() const;
    /// Reads the firmware version; needs a connection.
    FWVersion GetVersion() const;
    /// True when the system is connected and its controller answers. Never raises for a
    /// missing connection; returns false instead.
    bool IsValid() const;

private:
    friend class FeldSystem;
    explicit FeldController(std::shared_ptr<detail::SimulatedDevice> d);
    std::shared_ptr<detail::SimulatedDevice> _dev;
};

/// The synthesiser of a system. Cheap to copy; it refers to its system's device.
class FeldSynthesiser {
public:
    /// Known from discovery; needs no connection.
    std::string Model() const;
    /// Known from discovery; needs no connection.
    std::string Description() const;
    /// Reads the firmware version; needs a connection.
    FWVersion GetVersion() const;
    /// True when the system is connected and its synthesiser is present and working.
    /// Never raises for a missing connection; returns false instead.
    bool IsValid() const;

private:
    friend class FeldSystem;
    explicit FeldSynthesiser(std::shared_ptr<detail::SimulatedDevice> d);
    std::shared_ptr<detail::SimulatedDevice> _dev;
};

/// One system (controller and synthesiser) found by a scan. Held by std::shared_ptr;
/// every per-device object takes that pointer. A scan returns the same handles for the
/// same systems each time (unless the simulator's fresh-handles quirk is on; a client
/// should know a system by its port, not by its handle), and a system's state outlives
/// every handle to it.
class FeldSystem {
public:
    /// Opens the link and brings the system into use. Raises Feld::Error on failure.
    /// Connecting a connected system does nothing.
    void Connect();
    /// Opens the link only (the recovery path when Connect() fails): true when the link
    /// is open afterwards. A later Connect() completes the connection.
    bool Open();
    /// Ends every operation in flight (promptly, with an error or a failure event) and closes
    /// the link. Later calls that need the device fail until Connect() succeeds again.
    /// Disconnecting a disconnected system does nothing.
    void Disconnect();
    bool IsConnected() const;

    FeldController Ctlr() const;
    FeldSynthesiser Synth() const;
    /// The name of the host port the system was found on; needs no connection.
    std::string ConnPort() const;

    /// For the library's own use.
    const std::shared_ptr<detail::SimulatedDevice>& device() const { return _dev; }
    explicit FeldSystem(std::shared_ptr<detail::SimulatedDevice> d);

private:
    std::shared_ptr<detail::SimulatedDevice> _dev;
};

/// Finds the systems attached to the host.
class ConnectionList {
public:
    explicit ConnectionList(unsigned int max_discover_timeout_ms = 500);
    /// Every system found within the discovery time-out, in port order. Blocks for the
    /// discovery time. Raises Feld::Error when discovery itself fails (for example, a
    /// simulator configuration that cannot be read).
    std::vector<std::shared_ptr<FeldSystem>> Scan();

private:
    unsigned int _timeout_ms;
};

/// The version of this library.
class LibVersion {
public:
    static std::string GetVersion();
};

} // namespace Feld
