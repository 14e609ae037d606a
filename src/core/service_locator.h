#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>
#include <typeindex>
#include <unordered_map>

namespace mavunt::core {

// Long-lived services registered by type. Registering a type that is already registered keeps
// the instance that is there; looking up a type never registered gives nullptr.
class ServiceLocator {
public:
    static ServiceLocator& instance();

    // Registers the instance unless one of the type exists; gives the registered instance.
    template <typename T> T& put(std::shared_ptr<T> service) {
        auto& slot = m_services[std::type_index(typeid(T))];
        if (!slot.instance)
            slot.instance = std::move(service);
        return *static_cast<T*>(slot.instance.get());
    }

    // Registers a factory that runs on the first look-up.
    template <typename T> void lazyPut(std::function<std::shared_ptr<T>()> factory) {
        auto& slot = m_services[std::type_index(typeid(T))];
        if (!slot.instance && !slot.factory)
            slot.factory = [factory = std::move(factory)] {
                return std::shared_ptr<void>(factory());
            };
    }

    template <typename T> T* find() {
        const auto it = m_services.find(std::type_index(typeid(T)));
        if (it == m_services.end())
            return nullptr;
        if (!it->second.instance && it->second.factory)
            it->second.instance = it->second.factory();
        return static_cast<T*>(it->second.instance.get());
    }

    // The registered instance; a missing one is a wiring fault of the program (the composition
    // root was not built), so it stops the process with the type's name.
    template <typename T> T& required() {
        T* service = find<T>();
        if (!service)
            qFatal("%s is not registered: build the composition root first", typeid(T).name());
        return *service;
    }

    // Registers an instance that its owner keeps and removes with unregister().
    template <typename T> void putBorrowed(T& service) {
        put(std::shared_ptr<T>(&service, [](T*) {}));
    }

    // Removes the registration of T when it is this instance.
    template <typename T> void unregister(const T& service) {
        const auto it = m_services.find(std::type_index(typeid(T)));
        if (it != m_services.end() && it->second.instance.get() == &service)
            m_services.erase(it);
    }

    template <typename T> bool isRegistered() const {
        return m_services.contains(std::type_index(typeid(T)));
    }

    template <typename T> void remove() { m_services.erase(std::type_index(typeid(T))); }

    // Drops every service (tests, shutdown), in no particular order.
    void clear() { m_services.clear(); }

private:
    struct Slot {
        std::shared_ptr<void> instance;
        std::function<std::shared_ptr<void>()> factory;
    };
    std::unordered_map<std::type_index, Slot> m_services;
};

// Registers its owner in the service locator for as long as it lives. Declared as the owner's
// last member, it registers the owner once everything else is built and removes it first.
template <typename T> class LocatorRegistration {
public:
    explicit LocatorRegistration(T& owner) : m_owner(owner) {
        ServiceLocator::instance().putBorrowed(owner);
    }
    ~LocatorRegistration() { ServiceLocator::instance().unregister(m_owner); }
    LocatorRegistration(const LocatorRegistration&) = delete;
    LocatorRegistration& operator=(const LocatorRegistration&) = delete;

    // The registered instance; stops the process when there is none (a wiring fault).
    static T& current() { return ServiceLocator::instance().required<T>(); }

private:
    T& m_owner;
};

} // namespace mavunt::core
