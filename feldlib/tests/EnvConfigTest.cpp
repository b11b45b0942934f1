// SPDX-License-Identifier: GPL-3.0-or-later
// A bad configuration named by FELDLIB_SIM makes every scan fail with its text. Runs in its own
// process, since the variable is read once, at the first scan.

#include "feld/Feld.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(EnvConfig, BadConfigurationFailsEveryScanNamingFileAndFault)
{
    const char* path = std::getenv("FELDLIB_SIM");
    ASSERT_NE(path, nullptr) << "the test runs with FELDLIB_SIM set";
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            Feld::ConnectionList().Scan();
            FAIL() << "scan succeeded";
        } catch (const Feld::Error& e) {
            EXPECT_EQ(std::string(e.what()),
                std::string("Simulator configuration '") + path + "': systems[0].synthesiser: unknown key 'modle'");
        }
    }
}
