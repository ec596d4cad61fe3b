/*
 * Runs the zanthdl program between libcurl's global setup and cleanup and returns its status as
 * the exit status.
 */
#include "cli/ZanthDLCLI.h"

#include <curl/curl.h>

#include <string>
#include <vector>

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    const int status = zanthdl::ZanthDLCLI::main(args);
    curl_global_cleanup();
    return status;
}
