#pragma once
// The version a Windows program file gives itself: the "ProductVersion" text of its version
// resource (what the installer's build writes from its version, and what Explorer shows). Read
// from the file's own bytes, the same on every system, so that what is judged is the very bytes
// whose signature was checked. Every offset and length the file names is checked against the
// bytes before it is followed, and the walk goes only the fixed depth of the format, so a damaged
// or hostile file ends in a failure, never in a read outside it or a loop.
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace velmoran {

// The product version text, as plain printable ASCII. Fails with what is wrong, as words that
// follow "the installer …": it is not a Windows program, it has no version resource, more than
// one, or one that names no product version or several different ones, or the file is damaged.
Result<std::string> read_product_version(std::string_view program);

}  // namespace velmoran
