#include "fileops/rename.h"

namespace larkspan
{

// TODO(rename): not written yet; these do nothing.
void LocalRenameStart(MainWindow& /*window*/)
{
}

void RemoteRenameStart(MainWindow& /*window*/)
{
}

} // namespace larkspan
