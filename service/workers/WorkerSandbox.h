#pragma once

#include <cstddef>
#include <string>

namespace service {

// The confinement of a decoder worker, which parses pictures from anyone. Each step returns
// an empty string on success, else what failed.

// Caps the worker's address space, so that a picture that needs more fails its allocation
// instead of taking the machine's memory. Does nothing in an AddressSanitizer build, whose
// shadow memory alone reserves terabytes of address space.
std::string LimitAddressSpace(std::size_t mib);
bool AddressSpaceLimited();  // false where LimitAddressSpace cannot apply

// No set-user-ID or file capabilities can raise the worker's rights, even through exec.
std::string ForbidNewPrivileges();

// From here on the process may only read and write the descriptors it has, manage memory
// and threads, sleep, read clocks and end; any other system call (opening a file, a socket,
// exec) kills it at once. Everything decoding loads lazily must be loaded before.
std::string ConfineToDecoding();

}  // namespace service
