#include "transfer/selection.h"

namespace larkspan
{

// TODO(transfer selection): not written yet; these do nothing.
void UploadSelection(MainWindow& /*window*/)
{
}

void DownloadSelection(MainWindow& /*window*/)
{
}

} // namespace larkspan
