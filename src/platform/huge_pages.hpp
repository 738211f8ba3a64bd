#pragma once

namespace zelmar::platform {

// Recordings cross the bridge as one large text: tens of megabytes are copied, parsed and
// decoded per call, and on virtual machines faulting that memory in 4 KiB pages costs more than
// the work itself. glibc's allocator backs large blocks with transparent huge pages only when
// the tunable is set before the process starts, so the first call re-executes the program once
// with it set. Returns normally (without re-executing) when it is already set or exec fails.
void use_huge_page_malloc(char** argv);

}  // namespace zelmar::platform
