#pragma once
// The cores this process may run on, for sizing its thread pools and hash slots.
namespace yunxia {

// The count of the process's CPU affinity mask (taskset, a container's cpuset, systemd's
// CPUAffinity=), not every core of the machine; at least 1.
unsigned UsableCores();

} // namespace yunxia
