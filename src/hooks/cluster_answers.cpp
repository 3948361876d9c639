#include <json-c/json.h>

#include <cstdio>
#include <cstring>

#include "hooks/hooks.h"
#include "lib/handle/handle.h"

bool HAReadWord(FILE *stream, char *word, int size) {
    if (stream == nullptr || word == nullptr || size < 2) {
        return false;
    }
    char format[32];
    snprintf(format, sizeof(format), "%%%ds", size - 1);
    return fscanf(stream, format, word) == 1;
}

void HADropLineEnd(char *line) {
    const size_t length = strlen(line);
    if (length > 0 && line[length - 1] == '\n') {
        line[length - 1] = '\0';
    }
}

bool HAKptiSettingParse(const char *json, bool *enabled) {
    JsonHandle root(json_tokener_parse(json));
    json_object *data = nullptr;
    json_object *setting = nullptr;
    if (!root || !json_object_is_type(root.get(), json_type_object) ||
        !json_object_object_get_ex(root.get(), "data", &data) ||
        !json_object_is_type(data, json_type_object) ||
        !json_object_object_get_ex(data, "enable_spectre_meltdown_mitigation", &setting) ||
        !json_object_is_type(setting, json_type_boolean)) {
        return false;
    }
    *enabled = json_object_get_boolean(setting) != 0;
    return true;
}

bool HAWebApiSucceeded(const char *json) {
    JsonHandle root(json_tokener_parse(json));
    json_object *success = nullptr;
    return root && json_object_is_type(root.get(), json_type_object) &&
           json_object_object_get_ex(root.get(), "success", &success) &&
           json_object_is_type(success, json_type_boolean) && json_object_get_boolean(success);
}
