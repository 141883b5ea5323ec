// Environment switches: which values turn an option on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "diag/diag.h"

namespace {

// Walks a table of texts through one environment variable and compares what for_check_env_name
// answers for each, then asks once more with the variable removed. The table loop and the final
// check share the same name, so each step replaces the state left by the one before.
constexpr const char *kVar = "TARVEX_TEST_SWITCH";

struct SwitchCase {
    std::string value;
    bool on;
};

TEST(EnvSwitch, ValueTable) {
    const SwitchCase cases[] = {
        {"", false},
        {"0", false},
        {"no", false},
        {"+1", false},
        {" 1", false},
        {"1x", false},
        {"000", false},
        {"False", false},
        {"N", false},
        {"-1", false},
        {"1", true},
        {"T", true},
        {"t", true},
        {"true", true},
        {"Y", true},
        {"yes", true},
        {"007", true},
        {"Tx 9", true},
        // Digits only and not zero, even when too large for any integer type.
        {"184467440737095516160", true},
        {std::string(260, '1'), true},
        {std::string(261, '1'), false},
        {"y" + std::string(259, 'x'), true},
        {"y" + std::string(260, 'x'), false},
    };
    for (const SwitchCase &c : cases) {
        // The last argument 1 makes setenv overwrite; with 0 the first row's text would stay for
        // the whole loop.
        setenv(kVar, c.value.c_str(), 1);
        EXPECT_EQ(for_check_env_name(kVar), c.on) << "value \"" << c.value << "\"";
    }
    unsetenv(kVar);
    EXPECT_FALSE(for_check_env_name(kVar)) << "an undefined variable is off";
}

} // namespace
