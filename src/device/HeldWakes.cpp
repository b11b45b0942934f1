// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/HeldWakes.h"

#include <utility>
#include <vector>

namespace {

struct ThreadWakes {
    int depth = 0;
    bool releasing = false;
    std::vector<std::function<void()>> held;
    std::vector<std::function<void()>> running;
};

thread_local ThreadWakes t_wakes;

} // namespace

HeldWakes::HeldWakes() { ++t_wakes.depth; }

HeldWakes::~HeldWakes()
{
    if (--t_wakes.depth == 0)
        release();
}

void HeldWakes::send(std::function<void()> wake)
{
    if (t_wakes.depth > 0)
        t_wakes.held.push_back(std::move(wake));
    else
        wake();
}

void HeldWakes::release() noexcept
{
    // A wake that waits for the device itself must not run the batch being run.
    if (t_wakes.releasing)
        return;
    t_wakes.releasing = true;
    // Two vectors that trade places, so sending allocates nothing once they have grown.
    while (!t_wakes.held.empty()) {
        t_wakes.running.swap(t_wakes.held);
        for (auto& wake : t_wakes.running) {
            try {
                wake();
            } catch (...) {
                // Only an allocation can fail in a wake; the next one shows the latest state.
            }
        }
        t_wakes.running.clear();
    }
    t_wakes.releasing = false;
}

bool HeldWakes::holding() noexcept { return t_wakes.depth > 0; }
