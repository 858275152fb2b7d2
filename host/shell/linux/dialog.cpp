#include "host/shell/linux/dialog.hpp"
