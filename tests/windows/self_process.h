// Runs a scenario of this test program in a process of its own, with its
// standard output and error captured apart and its whole exit code, for the
// routines that end the process or write to the standard streams.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

struct ScenarioResult {
    DWORD exitCode = 0;
    std::string out;
    std::string err;
};

// Registers `body` under `name`; the scenario process runs it and then exits
// with status 0 if it returns.
void registerScenario(const std::string &name, std::function<void()> body);

// In the scenario process, runs the scenario named by ONEFILE_SCENARIO and
// returns 0 (its body may end the process itself); elsewhere returns -1.
int runScenarioIfAsked();

// Starts this program again to run the scenario `name` and waits for it.
ScenarioResult runScenario(const std::string &name);

// Registers a scenario at start-up: SCENARIO(name) { ...body... }
#define SCENARIO(name)                                                                     \
    static void scenario_##name();                                                         \
    static const bool scenarioRegistered_##name = (registerScenario(#name, scenario_##name), true); \
    static void scenario_##name()
