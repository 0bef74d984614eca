#include "fileops/remoteops.h"

namespace larkspan
{

// TODO(remote file operations): not written yet; these do nothing.
void RemoteNewFolder(MainWindow& /*window*/)
{
}

void RemoteRemoveFolder(MainWindow& /*window*/)
{
}

void RemoteDeleteFiles(MainWindow& /*window*/)
{
}

} // namespace larkspan
