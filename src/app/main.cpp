// Veltrin: the program reads no arguments; run() ends the process itself.
#include "app/run.h"

int main() { veltrin::run(); }
