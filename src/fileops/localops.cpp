#include "fileops/localops.h"

namespace larkspan
{

// TODO(local file operations): not written yet; these do nothing.
void LocalNewFolder(MainWindow& /*window*/)
{
}

void LocalRemoveFolder(MainWindow& /*window*/)
{
}

void LocalDeleteFiles(MainWindow& /*window*/)
{
}

} // namespace larkspan
