// The Windows SDK for the fixtures' own system calls (processes, pipes,
// sockets), included after our headers as in platform/windows. Unlike
// platform/windows/WindowsSdk.h it keeps the SDK's socket macros
// (INVALID_SOCKET, MAKEWORD), which the fixtures' Winsock code uses.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// The SDK's macro would rename the fixtures' own ReadEventLog.
#undef ReadEventLog
#endif
