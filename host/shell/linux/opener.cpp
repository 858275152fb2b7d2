#include "host/shell/linux/opener.hpp"
