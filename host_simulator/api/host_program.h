// What the library's parts share about the process they run in.
#pragma once

namespace mp64 {

// Whether contain_faults() made this process a host of plug-ins of its own.
bool faults_contained();

}  // namespace mp64
