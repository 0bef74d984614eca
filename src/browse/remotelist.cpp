#include "browse/remotelist.h"

namespace larkspan
{

// TODO(remote listing): enumerate the folder. Until then a connect lists nothing.
void List(MainWindow& /*window*/)
{
}

} // namespace larkspan
