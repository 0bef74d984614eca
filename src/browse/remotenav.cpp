#include "browse/remotenav.h"

namespace larkspan
{

// TODO(remote navigation): not written yet; does nothing.
void RemoteRefresh(MainWindow& /*window*/)
{
}

} // namespace larkspan
