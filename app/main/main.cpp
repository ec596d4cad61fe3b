#include "app/main/FetchwellProgram.h"

int main(int argc, char** argv) { return fetchwell::runFetchwell(argc, argv); }
