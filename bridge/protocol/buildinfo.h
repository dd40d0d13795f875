#pragma once

namespace hytek {

// The build number that the dialog shows and that the ping reply reports to the timing software.
inline constexpr unsigned kBuildNumber = 201508121u;

} // namespace hytek
