// Printing doctor's findings: a report for people, one document for scripts.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "doctor_findings.hpp"

nlohmann::json doctorJson(const Findings& findings);
std::string doctorText(const Findings& findings, const DoctorArguments& arguments);
