/*
 * Builds the single Synchro on the first call, once even when threads race.
 */
#include "decision/fleet/Tasks_synchro.h"

namespace Tasks_synchro {

Synchro& shared() {
    static Synchro instance;
    return instance;
}

}  // namespace Tasks_synchro
