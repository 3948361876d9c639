// The platform queries with their sources and caches passed in. The public
// queries call these with the appliance's own files and the process-wide
// caches; keeping the sources as arguments lets the decision logic be run
// against files made for the purpose.
#pragma once

struct KestConfCache {
    int answered;
    int answer;
};

// KESTConfKeyIsYes on the key-value file at path.
int KESTConfKeyIsYesAt(const char *path, const char *key);

// On the first call stores KESTConfKeyIsYesAt(path, key) in cache; returns the stored answer.
int KESTConfCachedKeyIsYes(KestConfCache *cache, const char *path, const char *key);

// KESTConfIsAliOrsa reading the configuration file at path.
int KESTConfIsAliOrsaAt(KestConfCache *cache, const char *path);

// KESTConfIsVmmVorsa reading the hardware version word from hwVersionPath.
int KESTConfIsVmmVorsaAt(KestConfCache *cache, const char *hwVersionPath);

// KESTConfSupportDualHead with *cache (-1 = not known yet), the configuration
// file and the two marker paths.
int KESTConfSupportDualHeadAt(int *cache, const char *confPath, const char *yesMarker,
                              const char *noMarker);

// 1 when the value of key in the file at path is exactly one of values[0..count)
// (at most 15 bytes), else 0.
int KESTConfKeyIsOneOfAt(const char *path, const char *key, const char *const *values, int count);

// KESTConfIsVmPlatform and KESTConfIsQ4Orsa reading the configuration file at path.
int KESTConfIsVmPlatformAt(KestConfCache *cache, const char *path);
int KESTConfIsQ4OrsaAt(KestConfCache *cache, const char *path);

// KESTConfSystemDrRunning with the configuration file and the two marker paths.
int KESTConfSystemDrRunningAt(const char *confPath, const char *yesMarker, const char *noMarker);
