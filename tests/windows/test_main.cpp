// The Windows tests' main: a scenario process runs its scenario alone, with
// no test framework output on its standard streams.
#include <gtest/gtest.h>

#include "self_process.h"

int main(int argc, char **argv)
{
    int scenario = runScenarioIfAsked();
    if (scenario >= 0)
        return scenario;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
