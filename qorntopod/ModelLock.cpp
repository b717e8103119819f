// The model lock's creation and end (ModelLock.h).

#include "ModelLock.h"

ModelLock::ModelLock()
{
    if (pthread_mutex_init(&mtx, nullptr) != 0)
        throw -1;
}

ModelLock::~ModelLock() { pthread_mutex_destroy(&mtx); }
