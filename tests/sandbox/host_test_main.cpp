// main of the system tests: they run on the host as root and build their
// appliances in a mount namespace of their own.
#include <gtest/gtest.h>

#include <iostream>

#include "tests/sandbox/appliance.h"

int main(int argc, char** argv) {
    try {
        sandbox::EnterPrivateMountNamespace();
    } catch (const std::exception& e) {
        std::cerr << e.what() << " (system tests need root)\n";
        return 2;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
