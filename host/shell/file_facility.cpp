#include "host/shell/file_facility.hpp"
