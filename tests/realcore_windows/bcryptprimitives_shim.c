/* A stand-in for bcryptprimitives.dll, for the test Wine prefix only; never shipped. Go programs
 * (the proxy core among them) take their random numbers from ProcessPrng in that DLL, which
 * Windows 10 and later have in the system folder and Wine 8 lacks, so the core stops at start
 * with "bcryptprimitives.dll not found". This one fills the buffer from RtlGenRandom
 * (SystemFunction036 in advapi32), which Wine does have. */
#include <windows.h>

BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

__declspec(dllexport) BOOL WINAPI ProcessPrng(PBYTE data, SIZE_T length) {
  /* RtlGenRandom takes a 32-bit length; a larger request is filled in pieces. */
  const SIZE_T piece = 1u << 30;
  while (length > 0) {
    const ULONG now = (ULONG)(length < piece ? length : piece);
    if (!SystemFunction036(data, now)) return FALSE;
    data += now;
    length -= now;
  }
  return TRUE;
}
