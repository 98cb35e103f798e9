/* Runs one command line as the tool runs ffmpeg: standard output and standard error into
 * Windows pipes, both read to their end, standard input the null device. For bench/windows.py,
 * which times under Wine what reading ffmpeg's report through a pipe costs by itself.
 * Usage: pipe_run.exe PROGRAM COMMAND-LINE; exits with the program's exit code. */
#include <stdio.h>
#include <windows.h>

static DWORD WINAPI Drain(LPVOID pipe) {
  char buffer[65536];
  DWORD read = 0;
  while (ReadFile((HANDLE)pipe, buffer, sizeof buffer, &read, NULL) && read > 0) {
  }
  return 0;
}

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    fputs("usage: pipe_run.exe PROGRAM COMMAND-LINE\n", stderr);
    return 2;
  }
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
  HANDLE outRead, outWrite, errRead, errWrite;
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0) || !CreatePipe(&errRead, &errWrite, &inherit, 0)) return 3;
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, NULL);
  STARTUPINFOW startup = {sizeof startup};
  startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  startup.hStdInput = input;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION child;
  if (!CreateProcessW(argv[1], argv[2], NULL, NULL, TRUE, CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, NULL, NULL,
                      &startup, &child)) {
    fprintf(stderr, "pipe_run.exe: CreateProcessW failed (%lu)\n", GetLastError());
    return 3;
  }
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  CloseHandle(input);
  HANDLE readers[2] = {CreateThread(NULL, 0, Drain, outRead, 0, NULL), CreateThread(NULL, 0, Drain, errRead, 0, NULL)};
  WaitForMultipleObjects(2, readers, TRUE, INFINITE);
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(child.hProcess, &code);
  return (int)code;
}
