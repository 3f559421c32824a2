// main.cpp - the musicdisk executable. It takes no arguments and reads no
// environment: everything it needs is built in or in its resources.
#include "musicdisk/startup.h"

int main() { return musicdisk::musicdisk_main(); }
