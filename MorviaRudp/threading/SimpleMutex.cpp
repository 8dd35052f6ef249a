/*
 * Wraps one pthread mutex with default attributes, alive from construction to destruction.
 */
#include "MorviaRudp/threading/SimpleMutex.h"

namespace MorviaRudp {

SimpleMutex::SimpleMutex() {
    pthread_mutex_init(&mutex, nullptr);
}

SimpleMutex::~SimpleMutex() {
    pthread_mutex_destroy(&mutex);
}

void SimpleMutex::Init() {
    // POSIX leaves initialising a live mutex undefined, so the old one goes first.
    pthread_mutex_destroy(&mutex);
    pthread_mutex_init(&mutex, nullptr);
}

void SimpleMutex::Lock() {
    pthread_mutex_lock(&mutex);
}

void SimpleMutex::Unlock() {
    pthread_mutex_unlock(&mutex);
}

}  // namespace MorviaRudp
