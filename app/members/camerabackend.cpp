/*
 * Holds one process-wide camera back-end factory; create uses it when one is set, else builds the
 * Qt Multimedia back end.
 */
#include "members/camerabackend.h"

#include "members/qtcamerabackend.h"

namespace {
CameraBackend::Factory &factory()
{
    static CameraBackend::Factory f;
    return f;
}
} // namespace

CameraBackend::Factory CameraBackend::setFactory(Factory f)
{
    Factory previous = factory();
    factory() = std::move(f);
    return previous;
}

CameraBackend *CameraBackend::create()
{
    if (factory())
        return factory()();
    return new QtCameraBackend;
}
