// Resident memory per plug-in instance, measured as a user meets it: memory_bench hosts ten
// instances of the built bundle in one process, each set to the oversampling under test, prepared
// at 48 kHz for blocks of 512 and run for a second; what every instance after the first adds must
// stay within the budget of that setting.

#include "sampwise/Oversampling.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <regex>
#include <string>
#include <sys/wait.h>

namespace
{
struct MemoryCase
{
    const char* order;
    std::uint32_t orderIndex;
    bool linearPhase;
    double budgetMiB;
};

void PrintTo(const MemoryCase& c, std::ostream* out)
{
    *out << c.order << (c.linearPhase ? " linear" : " minimum") << " phase, " << c.budgetMiB << " MiB";
}

struct Measurement
{
    int exitCode = -1;
    std::string output;
};

Measurement runMemoryBench(const MemoryCase& c)
{
    std::string command = std::string("'") + DRALVENOR_MEMORY_BENCH + "' --instances 10 --order " + c.order;
    if (c.linearPhase)
        command += " --linear";
    command += " 2>&1";
    Measurement result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    char chunk[512];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr)
        result.output += chunk;
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

double numberAfter(const std::string& text, const std::string& pattern)
{
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(pattern + "([0-9.]+)")))
        return -1.0;
    return std::stod(match[1].str());
}

class MemoryPerInstance : public ::testing::TestWithParam<MemoryCase>
{
};

std::string caseName(const ::testing::TestParamInfo<MemoryCase>& info)
{
    return std::string(info.param.order) + (info.param.linearPhase ? "LinearPhase" : "MinimumPhase");
}
} // namespace

TEST_P(MemoryPerInstance, StaysWithinTheBudgetOfItsSetting)
{
    const MemoryCase c = GetParam();
    const Measurement run = runMemoryBench(c);
    ASSERT_EQ(run.exitCode, 0) << run.output;

    // The instances really ran the setting: they report its latency, which the oversampler's own
    // probe gives for the settings the plug-in builds its oversamplers with.
    const sampwise::TOversampling<double> reference{sampwise::OversamplingSettings{}};
    const double expectedLatency = c.linearPhase ? reference.getLatencyTable()[c.orderIndex - 1] : 0.0;
    EXPECT_EQ(numberAfter(run.output, "\\(latency "), expectedLatency) << run.output;

    const double perInstance = numberAfter(run.output, "per extra instance: ");
    ASSERT_GT(perInstance, 0.0) << run.output;
    EXPECT_LE(perInstance, c.budgetMiB) << run.output;
    std::printf("[ figures  ] %s %s phase: %.2f MiB per extra instance (budget %.0f MiB)\n", c.order,
                c.linearPhase ? "linear" : "minimum", perInstance, c.budgetMiB);
}

INSTANTIATE_TEST_SUITE_P(Budgets, MemoryPerInstance,
                         ::testing::Values(MemoryCase{"1x", 0, false, 3.0}, MemoryCase{"32x", 5, true, 8.0}), caseName);
