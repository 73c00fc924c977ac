// Runs the client's token protection (secrets/dpapi_win.cpp, Qt-free) inside Wine for the DPAPI
// test: reads a file, protects or opens it, writes the result.
//   dpapi_probe protect IN OUT   the blob of IN's bytes
//   dpapi_probe open IN OUT      the bytes of the blob in IN
//   dpapi_probe foreign IN OUT   a blob of IN's bytes made without the client's entropy, as
//                                another program of the same user would make it
// Exit 0 on success; 1 with the error on stderr when the system refused; 64 for bad usage.
// clang-format off
#include <windows.h>
#include <dpapi.h>
// clang-format on

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "secrets/dpapi.h"

namespace {

using nimbo::dpapi::Bytes;

bool ReadAll(const char* path, Bytes& data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteAll(const char* path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out.flush());
}

Bytes ProtectWithoutEntropy(const Bytes& data) {
  DATA_BLOB in{static_cast<DWORD>(data.size()), const_cast<BYTE*>(data.data())};
  DATA_BLOB out{0, nullptr};
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    throw nimbo::dpapi::DpapiError("CryptProtectData failed:", GetLastError());
  }
  Bytes blob(out.pbData, out.pbData + out.cbData);
  LocalFree(out.pbData);
  return blob;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: dpapi_probe protect|open|foreign IN OUT\n";
    return 64;
  }
  const std::string action = argv[1];
  Bytes input;
  if (!ReadAll(argv[2], input)) {
    std::cerr << "cannot read " << argv[2] << "\n";
    return 64;
  }
  try {
    Bytes output;
    if (action == "protect") {
      output = nimbo::dpapi::protect(input);
    } else if (action == "open") {
      output = nimbo::dpapi::unprotect(input);
    } else if (action == "foreign") {
      output = ProtectWithoutEntropy(input);
    } else {
      std::cerr << "unknown action " << action << "\n";
      return 64;
    }
    if (!WriteAll(argv[3], output)) {
      std::cerr << "cannot write " << argv[3] << "\n";
      return 64;
    }
  } catch (const nimbo::dpapi::DpapiError& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
  return 0;
}
