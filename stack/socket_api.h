#pragma once

// The operating system's socket interface: Winsock 2 on Windows, BSD sockets elsewhere. Only
// the socket layers' sources include it; their headers keep to stack/socket_id.h.
#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif
