// Printing doctor's findings: a report for people, one document for scripts.
#pragma once

#include <string>

#include "doctor_findings.hpp"
#include "json_document.hpp"

Json doctorJson(const Findings& findings);
std::string doctorText(const Findings& findings, const DoctorArguments& arguments);
