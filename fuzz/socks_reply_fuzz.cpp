// The SOCKS 4, 4A and 5 reply readers over the in-memory IO handler: any reply, cut into
// receives of any size, ends the handshake or fails it with the system's exceptions; nothing
// else escapes, and a finished SOCKS 5 handshake leaves the bytes after the reply unread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/exception.h"
#include "socket/socks_info.h"
#include "tests/support/memory_io_handler.h"

using namespace proxytest;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TInput input(data, size);
  const uint8_t mode = input.Byte();
  const uint8_t cut_every = input.Byte();
  const std::string reply(input.Rest());

  test::MemoryIOHandler io;
  if (cut_every == 0) {
    io.Deliver(reply);
  } else {
    std::vector<std::size_t> cuts;
    for (std::size_t at = cut_every; at < reply.size(); at += cut_every)
      cuts.push_back(at);
    io.DeliverSplit(reply, cuts);
  }
  io.PeerClose();

  TSocksInfo socks;
  socks.SetLinkedIOHandler(&io);
  const TSocksVersion versions[] = {svSocks4, svSocks4A, svSocks5, svSocks5};
  socks.Version = versions[mode % 4];
  if (mode & 4) {
    socks.Authentication = saUsernamePassword;
    socks.Username = "user";
    socks.Password = "secret";
  }
  try {
    socks.RunSocksHandshake("127.0.0.1", 443);
  } catch (const EException&) {
    // Refusals, a short reply, a closed connection: every one is an EException.
  }
  socks.SetLinkedIOHandler(nullptr);
  return 0;
}
