// Where the check of a statement stands, for the location a stop's message gives.
//
// A site is the source line of the check, taken where the statement is written
// (std::source_location): the location is the module's number and that line.
// Where the build asks for code addresses (the DOS programs: there the location is
// the real one, the code segment and offset just after the check), a site is the
// place in the program's code just after the call of the statement instead. The
// statement takes it itself, as its own return address, when it is called with an
// empty site, and hands it on to what it calls.
#pragma once

#include <cstdint>
#include <source_location>

#if defined(UPLOADCREDIT_STOP_AT_CODE_ADDRESS)
struct StopSite {
    uint32_t after = 0;  // offset in the code segment; 0: the caller's, not known yet
    static constexpr StopSite current() { return StopSite{}; }
};
// In a function that takes a site: the site given, or the place its caller goes on at.
#define STOP_SITE(site)                                                                                 \
    ((site).after != 0 ? (site)                                                                         \
                       : StopSite{static_cast<uint32_t>(reinterpret_cast<uintptr_t>(__builtin_return_address(0)))})
// A function that takes a site keeps a frame of its own, so that its return
// address is a place in its caller.
#define STOP_SITE_TAKER [[gnu::noinline]]
#else
using StopSite = std::source_location;
#define STOP_SITE(site) (site)
#define STOP_SITE_TAKER
#endif
