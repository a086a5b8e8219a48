// The SSH layer reaching up into the store: the include check must refuse this.
#include "store/hosts.hpp"
