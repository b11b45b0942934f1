// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Simulated worlds for the program's tests: systems with no link time, latency or discovery
// time, so that tests stay fast.

#include <feld/sim/Simulator.h>

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <string>
#include <vector>

inline Feld::Sim::SystemSpec fast_system(const std::string& port, const std::string& synth_model = "Feld DDS-4")
{
    Feld::Sim::SystemSpec system;
    system.port = port;
    system.synth_model = synth_model;
    system.properties.link_bits_per_second = 0;
    system.properties.latency = std::chrono::microseconds(0);
    system.properties.discovery_time = std::chrono::milliseconds(0);
    return system;
}

/// A fresh world of the given systems, with no fault rules and an empty journal.
inline void reset_world(const std::vector<Feld::Sim::SystemSpec>& systems)
{
    Feld::Sim::ClearFaults();
    Feld::Sim::ResetWorld(systems);
    Feld::Sim::ClearJournal();
}

inline Feld::Sim::FaultRule raise_fault(const std::string& op, const std::string& text, int occurrence = 0)
{
    Feld::Sim::FaultRule rule;
    rule.op = op;
    rule.action = Feld::Sim::FaultAction::RAISE;
    rule.text = text;
    rule.occurrence = occurrence;
    return rule;
}

/// The journal's calls of one port, as Qt strings for QCOMPARE.
inline QStringList journal_calls(const std::string& port)
{
    QStringList calls;
    for (const std::string& call : Feld::Sim::JournalCalls(port))
        calls << QString::fromStdString(call);
    return calls;
}

/// The channels whose compensation slot holds a table on the device at `port`.
inline QList<int> filled_slots(const std::string& port)
{
    QList<int> channels;
    for (const Feld::Sim::ActiveCompensation& slot : Feld::Sim::Device(port).CompensationSlots())
        if (slot.points > 0)
            channels << slot.channel;
    return channels;
}

/// The names of the tables stored in the non-volatile memory of the device at `port`.
inline QStringList stored_names(const std::string& port)
{
    QStringList names;
    for (const Feld::Sim::StoredTable& stored : Feld::Sim::Device(port).StoredTables())
        names << QString::fromStdString(stored.name);
    return names;
}
