// Prints the recognition thread count the daemon would start its server with here.
#include <cstdio>

#include "server/recognition_threads.h"

int main() {
    std::printf("%d\n", zelvo::recognitionThreadsFor(zelvo::systemProcessorFacts()).count);
    return 0;
}
