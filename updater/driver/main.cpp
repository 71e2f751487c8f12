/*
 * Hands the command line to UpdaterMain and returns its exit status.
 */
#include "updater/driver/entry.h"

int main(int argc, char** argv) {
    return UpdaterMain(argc, argv);
}
