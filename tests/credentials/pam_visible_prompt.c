// A PAM module for the tests: asks one question whose answer shows as it is typed (as a
// user-name or one-time-code prompt does) and writes what it was told to the file given as
// "record=<path>", so a test can see whether the password went to a visible prompt.
#include <security/pam_modules.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int pam_sm_authenticate(pam_handle_t* handle, int flags, int argc, const char** argv) {
    (void)flags;
    const char* record = NULL;
    for (int i = 0; i < argc; ++i)
        if (strncmp(argv[i], "record=", 7) == 0) record = argv[i] + 7;
    const struct pam_conv* conversation = NULL;
    if (!record || pam_get_item(handle, PAM_CONV, (const void**)&conversation) != PAM_SUCCESS || !conversation)
        return PAM_SERVICE_ERR;
    const struct pam_message message = {PAM_PROMPT_ECHO_ON, "Code: "};
    const struct pam_message* messages[1] = {&message};
    struct pam_response* responses = NULL;
    const int status = conversation->conv(1, messages, &responses, conversation->appdata_ptr);
    FILE* file = fopen(record, "w");
    if (file) {
        fprintf(file, "%s", status == PAM_SUCCESS && responses && responses[0].resp ? responses[0].resp : "");
        fclose(file);
    }
    if (responses) {
        free(responses[0].resp);
        free(responses);
    }
    return status == PAM_SUCCESS ? PAM_SUCCESS : PAM_CONV_ERR;
}

int pam_sm_setcred(pam_handle_t* handle, int flags, int argc, const char** argv) {
    (void)handle, (void)flags, (void)argc, (void)argv;
    return PAM_SUCCESS;
}
