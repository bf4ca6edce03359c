#pragma once

// The environment's proxy variables, read as their user means them. Qt asks libproxy (0.4.18)
// which proxy to use, and libproxy takes an empty `https_proxy=` for a setting, which then hides
// `http_proxy`, and does not read `*` in `no_proxy` as every host.
namespace ProxyEnvironment {
// Removes each empty proxy variable, and every proxy variable when `no_proxy` (or `NO_PROXY`)
// lists `*`. Call first thing in main(), before any thread that could read the environment.
void settle();
}  // namespace ProxyEnvironment
