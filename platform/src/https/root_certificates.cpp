#include "https/root_certificates.hpp"

#ifndef LUMETRA_ROOT_CA_BUNDLE
#error "LUMETRA_ROOT_CA_BUNDLE must name the PEM bundle to carry in the program"
#endif

// The bundle is assembled into read-only data so the program does not depend on the trust store of
// the machine it runs on.
asm(".section .rodata\n"
    ".balign 16\n"
    ".globl lumetra_root_certificates_begin\n"
    ".hidden lumetra_root_certificates_begin\n"
    ".globl lumetra_root_certificates_end\n"
    ".hidden lumetra_root_certificates_end\n"
    "lumetra_root_certificates_begin:\n"
    ".incbin \"" LUMETRA_ROOT_CA_BUNDLE "\"\n"
    "lumetra_root_certificates_end:\n"
    ".previous\n");

extern "C" __attribute__((visibility("hidden"))) const char lumetra_root_certificates_begin[];
extern "C" __attribute__((visibility("hidden"))) const char lumetra_root_certificates_end[];

namespace lumetra {

std::string_view builtin_root_certificates() {
  return {lumetra_root_certificates_begin,
          static_cast<std::size_t>(lumetra_root_certificates_end - lumetra_root_certificates_begin)};
}

}  // namespace lumetra
