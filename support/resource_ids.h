#pragma once
// Resource ids of the module's texts, step icons and authoring dialogs: the ids the code of
// every layer loads by, and the resource script (frame/Pontis.rc) defines the resources under.
// Plain #defines only: the resource compiler reads this file too.

// Icons that the host's report shows for the module's steps.
#define IDI_TEST_STEP 201
#define IDI_FUNCTION_STEP 208

// String table. The numbering has gaps; ids that are not listed do not exist.
#define IDS_VALUE 106
#define IDS_CANNOT_START_KOVRIN 111
#define IDS_UNABLE_TO_START 112
#define IDS_RUN_KOVRIN_TEST 115
#define IDS_CALL_TO_KOVRIN 117
#define IDS_TEST_PATH 118
#define IDS_TEST_RUN_NAME 119
#define IDS_OPEN_KOVRIN_REPORT 120
#define IDS_COMPILED_MODULE 121
#define IDS_FUNCTION_NAME 122
#define IDS_RETURN_VALUE 123
#define IDS_TEST_SET 125
#define IDS_CONNECT_TO_ARCHEON 126
#define IDS_TYPE 129
#define IDS_COMPLETE_REQUIRED_INFO 130
#define IDS_NONE 131
#define IDS_INSTALL_LATER_KOVRIN 132
#define IDS_FUNCTION_ARGUMENTS 133
#define IDS_FUNCTION_CALL_FAILED 134
#define IDS_CANNOT_WRITE_RESULTS 135
#define IDS_ARG_NUMBER 136
#define IDS_DIRECTION_IN 138     // argument direction 0
#define IDS_DIRECTION_OUT 139    // argument direction 1
#define IDS_DIRECTION_INOUT 140  // argument direction 2
#define IDS_IN_VALUE 141
#define IDS_OUT_VALUE 142
#define IDS_KOVRIN_BUSY_RETRY 143
#define IDS_KOVRIN_BUSY 144
#define IDS_ARCHEON_ROOT 145     // "Subject": a path starting with it is an Archeon path
#define IDS_TEST_NOT_IN_ARCHEON 146
#define IDS_TEST_DOES_NOT_EXIST 147
#define IDS_CANNOT_RUN_IN_ARCHEON 148
#define IDS_INVALID_RESULTS_NAME 149
#define IDS_NAME 150
#define IDS_ARCHEON_COMMENT_BLOCK 151  // server, domain, project
#define IDS_KOVRIN_MUST_BE_OPEN 152
#define IDS_MODULE_IS_NOT_A_TEST 153
#define IDS_TEST_RUN_FAILED 154
#define IDS_MODULE_NOT_IN_ARCHEON 155
#define IDS_TEST_EXECUTION_ERROR 156
#define IDS_TEST 159
#define IDS_FUNCTION 160
#define IDS_FUNCTION_STARTED 162
#define IDS_FUNCTION_NAMED_STARTED 163
#define IDS_START_KOVRIN_FUNCTION 164
#define IDS_KOVRIN_FUNCTION_RESULTS 165
#define IDS_FUNCTION_ENDED_HTML 166
#define IDS_FUNCTION_ENDED_RETURN_VALUE 167
#define IDS_FUNCTION_GENERAL_ERROR 168
#define IDS_FUNCTION_EXECUTION_ERROR 169
#define IDS_NOT_A_COMPILED_MODULE 170
#define IDS_REPORT_NEEDS_LATER_KOVRIN 171
#define IDS_INCOMPATIBLE_REPORT_VERSION 172
#define IDS_NOT_A_SCRIPT_VARIABLE 173
#define IDS_KOVRIN_DID_NOT_ANSWER 174  // the bound of a runner call, in seconds
// The authoring dialogs' line of text that says why OK left the dialog open with rows read
// again.
#define IDS_ROWS_READ_AGAIN 175
// Two out or inout arguments of one variable: the later's number and name, the earlier's number.
#define IDS_SAME_SCRIPT_VARIABLE 176

// Authoring dialogs: the test call form and the function call form. The type box's items
// come from the initialisation data (resource type 240) of the function call form.
#define IDD_TEST_CALL 240
#define IDD_FUNCTION_CALL 241
#define RT_DIALOG_INIT_DATA 240
#define IDC_STATIC -1
#define IDC_PATH_LABEL 1135
#define IDC_PATH 1133
#define IDC_BROWSE 205
#define IDC_PARAMETERS_LABEL 220
#define IDC_ARGUMENTS_LABEL 1136
#define IDC_PARAMETERS 1001
#define IDC_NAME 207
#define IDC_VALUE 203
#define IDC_TYPE_LABEL 213
#define IDC_TYPE 212
#define IDC_FUNCTION_LABEL 215
#define IDC_FUNCTION 214
#define IDC_RUN_MINIMIZED 217
#define IDC_CLOSE_APP 218
// Posted by the function call form to itself: the runner must be open to list arguments.
#define IDC_RUNNER_NOTICE 1037
// The line of text of IDS_ROWS_READ_AGAIN, in both forms.
#define IDC_ROWS_NOTICE 1137
