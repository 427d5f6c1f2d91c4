// The Windows SDK headers for the sources of this folder, included after
// our own header: the SDK's macros would otherwise rename our functions
// (GetMessage becomes GetMessageA, ...) and clash with our constants.
// Only sources in platform/windows include this file.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

// SDK macros that are also names of the platform interface.
#undef INVALID_SOCKET
#undef SOCKET_ERROR
#undef MAKEWORD
#undef GetMessage
#undef PostMessage
#undef SendMessage
#undef DispatchMessage
#undef PeekMessage
#undef PostThreadMessage
#undef MessageBox
#undef CompareString
#undef FormatMessage
#undef GetModuleFileName
#undef GetCommandLine
#undef GetPrivateProfileString
#undef WritePrivateProfileString
#undef CreateService
#undef OpenService
#undef OpenSCManager
#undef StartServiceCtrlDispatcher
#undef RegisterServiceCtrlHandler
#undef RegisterEventSource
#undef ReportEvent
#undef ReadEventLog
#undef CreateWindow
#undef DefWindowProc
#undef RegisterClass
#undef LoadString
#undef GetObject
#undef SetPort
#undef Yield
#undef DeleteFile
#undef CreateFile
#undef FindText
#undef GetUserName
#undef GetComputerName
