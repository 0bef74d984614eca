#include "support/sitemanagerfixture.h"
