#include "browse/localpane.h"

namespace larkspan
{

// TODO(local pane): not written yet; these do nothing.
void LoadLocalPane(MainWindow& /*window*/)
{
}

void ListLocal(MainWindow& /*window*/)
{
}

void LocalRefresh(MainWindow& /*window*/)
{
}

} // namespace larkspan
