#include <iostream>
#include <string>
#include <vector>

#include "platform/broken_pipe.h"
#include "probe/probe_program.h"

int main(int argc, char* argv[]) {
  // A scraper that goes away mid-answer must not end the endpoint.
  proxytest::platform::IgnoreBrokenPipe();
  std::vector<std::string> args(argv + 1, argv + argc);
  return proxytest::RunProbeProgram(args, std::cout, std::cerr);
}
